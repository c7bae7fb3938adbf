import { useEffect, useRef, useState } from "react";
import { logEvent } from "../../lib/analytics";
import { logger } from "../../lib/logger";
import { useAppState } from "../../providers/AppStateProvider";
import { useOnboarding } from "./onboarding-context";
import { PermissionPoller, type Permission, type PermissionView } from "./permission-poller";
import { MicrophoneIcon } from "../../components/icons";
import { Button } from "../../components/ui";

export function PermissionsPage() {
  const { enableNextStep } = useOnboarding();
  const { hasAudioPermissions, setHasAudioPermissions } = useAppState();
  const [view, setView] = useState<PermissionView>({ checking: true, microphone: false, systemAudio: false });
  const [requestErrors, setRequestErrors] = useState<Partial<Record<Permission, string>>>({});
  const granted = useRef(hasAudioPermissions);
  granted.current = hasAudioPermissions;
  const poller = useRef<PermissionPoller>();

  useEffect(() => {
    setHasAudioPermissions(false);
    granted.current = false;
    const created = new PermissionPoller(
      {
        onChange: setView,
        onGranted: (permission) => logEvent("permissions_granted", { permission }),
        onBothGranted: () => {
          setHasAudioPermissions(true);
          enableNextStep();
        },
        onError: (error) => logger.error(`Error checking permissions: ${String(error)}`),
        onRequestFailed: (permission, text) => {
          logger.error(`Error requesting the ${permission} permission: ${text}`);
          setRequestErrors((errors) => ({ ...errors, [permission]: text }));
        },
      },
      () => granted.current,
    );
    poller.current = created;
    created.start();
    return () => created.stop();
  }, [setHasAudioPermissions, enableNextStep]);

  const row = (name: string, permission: Permission, isGranted: boolean) => {
    const label = hasAudioPermissions ? "Granted" : view.checking ? "Checking…" : isGranted ? "Granted" : "Grant access";
    const request = () => {
      setRequestErrors((errors) => ({ ...errors, [permission]: undefined }));
      poller.current?.request(permission);
    };
    const requestError = isGranted || hasAudioPermissions ? undefined : requestErrors[permission];
    return (
      <div className="permission-row" data-permission={permission}>
        <span>{name}</span>
        <Button
          variant="secondary"
          size="sm"
          aria-label={label === "Granted" ? `${name} access granted` : label === "Grant access" ? `Grant ${name.toLowerCase()} access` : `${name}: checking`}
          disabled={view.checking || isGranted || hasAudioPermissions}
          onClick={request}
        >
          {label}
        </Button>
        {requestError && (
          <p className="permission-error" role="alert">
            {requestError}
          </p>
        )}
      </div>
    );
  };

  return (
    <section className="onboarding-step" data-step-page="permissions">
      <div className="step-icon" aria-hidden="true">
        <MicrophoneIcon size={22} />
      </div>
      <h1>Capture conversations everywhere</h1>
      <p>To capture conversations from Google Meet, Zoom, Microsoft Teams, and more, Murmurscope needs microphone and system audio access.</p>
      {row("Microphone", "microphone", view.microphone)}
      {row("System Audio", "system_audio", view.systemAudio)}
    </section>
  );
}
