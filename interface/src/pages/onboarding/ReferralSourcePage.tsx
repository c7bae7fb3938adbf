import { useEffect, useState } from "react";
import { useUpdateCurrentUser } from "../../api/user";
import { addError } from "../../hooks/useErrors";
import { useOnboarding } from "./Onboarding";
import { REFERRAL_SOURCES } from "./steps";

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
        🔍
      </div>
      <h1>How did you hear about Murmurscope?</h1>
      <div className="pills">
        {REFERRAL_SOURCES.map(([value, label]) => (
          <button key={value} type="button" className="pill" aria-pressed={selected === value} onClick={() => press(value)}>
            {label}
          </button>
        ))}
      </div>
    </section>
  );
}
