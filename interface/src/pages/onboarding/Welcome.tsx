import { MurmurscopeMark } from "../../components/icons";
export function Welcome() {
  return (
    <section className="onboarding-step" data-step-page="welcome">
      <div className="logo-square" aria-hidden="true">
        <MurmurscopeMark size={22} />
      </div>
      <h1>Capture every conversation.</h1>
      <p>Let’s get you set up.</p>
    </section>
  );
}
