import { useEffect, useState } from "react";
import { useUpdateCurrentUser } from "../../api/user";
import { addError } from "../../hooks/useErrors";
import { useOnboarding } from "./onboarding-context";
import { REFERRAL_SOURCES } from "./steps";
import { MagnifyingGlassIcon } from "../../components/icons";
import { Button } from "../../components/ui";

export function ReferralSourcePage() {
  const { enableNextStep } = useOnboarding();
  const [selected, setSelected] = useState<string | null>(null);
  const { updateCurrentUser } = useUpdateCurrentUser({
    onError: (error) => addError("Error updating referral source", error, 5000),
  });
  useEffect(() => enableNextStep(), [enableNextStep]);
  const press = (value: string) => {
    const next = selected === value ? null : value;
    setSelected(next);
    updateCurrentUser({ facets: { referral_source: next ?? "" } });
  };
  return (
    <section className="onboarding-step" data-step-page="referral">
      <div className="step-icon" aria-hidden="true">
        <MagnifyingGlassIcon size={22} />
      </div>
      <h1>How did you hear about Murmurscope?</h1>
      <div className="pills">
        {REFERRAL_SOURCES.map(([value, label]) => (
          <Button key={value} variant="outline" size="chip" className="pill" aria-pressed={selected === value} onClick={() => press(value)}>
            {label}
          </Button>
        ))}
      </div>
    </section>
  );
}
