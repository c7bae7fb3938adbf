import { useOnboarding } from "./onboarding-context";
import { Button } from "../../components/ui";

export function ReadyPage() {
  const { onLaunch } = useOnboarding();
  return (
    <section className="onboarding-step" data-step-page="ready">
      <h1>You’re all set</h1>
      <p>From here on, every conversation you capture becomes context you can use to get work done.</p>
      <Button size="lg" onClick={onLaunch}>
        Launch Murmurscope
      </Button>
    </section>
  );
}
