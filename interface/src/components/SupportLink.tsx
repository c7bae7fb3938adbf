import { config } from "../config";
import { openUrl } from "../shell";

export function openSupportMail(): void {
  openUrl(`mailto:${config.supportEmail}`).catch((error: unknown) => console.error(error));
}

export function SupportLink() {
  return (
    <button type="button" className="link-button" onClick={openSupportMail}>
      {config.supportEmail}
    </button>
  );
}
