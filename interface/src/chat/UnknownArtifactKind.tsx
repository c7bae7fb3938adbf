// Shown for an artifact kind this version does not know; offers a staged update.
import { useEffect, useState } from "react";
import { invokeGetPendingUpdateVersion, invokeInstallPendingUpdate } from "../shell";
import { getAppVersion } from "../lib/app-version";
import { logEvent } from "../lib/analytics";
import { WarningTriangleIcon } from "../components/icons";
import { Button } from "../components/ui";

export function UnknownArtifactKind({ kind }: { kind: string }) {
  const [version, setVersion] = useState<string | null>(null);
  const [staged, setStaged] = useState<string | null>(null);
  const [updating, setUpdating] = useState(false);

  useEffect(() => {
    getAppVersion()
      .then(setVersion)
      .catch(() => setVersion(null));
    invokeGetPendingUpdateVersion()
      .then((value) => setStaged(typeof value === "string" && value !== "" ? value : null))
      .catch(() => setStaged(null));
  }, []);

  const install = () => {
    setUpdating(true);
    logEvent("DESKTOP_INSTALL_UPDATE", staged, { kind });
    invokeInstallPendingUpdate().catch(() => setUpdating(false));
  };

  return (
    <div className="unknown-artifact" role="status">
      <WarningTriangleIcon className="unknown-artifact-icon" size={20} />
      <p>
        Hmmm, artifact kind <code>{kind}</code> isn't recognized by Murmurscope (<code>{version ?? ""}</code>)
      </p>
      {version && staged ? (
        <>
          <p>Please update to the latest version of Murmurscope.</p>
          <p>
            <code>
              {version} → {staged}
            </code>
          </p>
        </>
      ) : (
        <p>
          This artifact type isn't recognized by your version of Murmurscope. If you believe this is an error, please contact support or check for
          updates later.
        </p>
      )}
      {staged && (
        <Button size="sm" disabled={updating} onClick={install}>
          {updating ? "Updating…" : "Relaunch to update"}
        </Button>
      )}
    </div>
  );
}
