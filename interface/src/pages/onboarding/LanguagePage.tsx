import { useEffect } from "react";
import { useCurrentUser, useUpdateCurrentUser } from "../../api/user";
import { useOnboarding } from "./onboarding-context";
import { DEFAULT_LANGUAGE, LANGUAGES } from "./steps";
import { GlobeIcon } from "../../components/icons";
import { NativeSelect, NativeSelectOption } from "../../components/ui";

export function LanguagePage() {
  const { enableNextStep } = useOnboarding();
  const { currentUser, isLoading } = useCurrentUser();
  // A failure only restores the cached user record.
  const { updateCurrentUser } = useUpdateCurrentUser();
  useEffect(() => {
    if (!isLoading) enableNextStep();
  }, [isLoading, enableNextStep]);
  if (isLoading) return null;
  return (
    <section className="onboarding-step" data-step-page="language">
      <div className="step-icon" aria-hidden="true">
        <GlobeIcon size={22} />
      </div>
      <h1>What language are your meetings in?</h1>
      <p>This helps us transcribe your conversations accurately and generate better notes.</p>
      <NativeSelect
        className="language-select"
        aria-label="Meeting language"
        value={currentUser?.language || DEFAULT_LANGUAGE}
        onChange={(event) => updateCurrentUser({ language_code: event.target.value })}
      >
        {LANGUAGES.map(([name, tag]) => (
          <NativeSelectOption key={tag} value={tag}>
            {name}
          </NativeSelectOption>
        ))}
      </NativeSelect>
    </section>
  );
}
