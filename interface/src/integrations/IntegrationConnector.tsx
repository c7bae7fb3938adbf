// The integrations window's own page: posts the session token to the service's connect page,
// after which the window shows the service's pages. The token goes only into the form body.
import { useEffect, useRef, useState } from "react";
import { authStore } from "../api/auth-store";
import { apiUrl } from "../api/url";
import { titleize } from "../lib/text-format";

/** The service's origin: its API address without the "/api/v1/" path. */
export function serviceOrigin(): string {
  return apiUrl("/").origin;
}

export function connectFormAction(kind: string, origin: string = serviceOrigin()): string {
  return `${origin}/auth/${encodeURIComponent(kind)}?origin=lumivex://`;
}

export function IntegrationConnector() {
  const kind = new URLSearchParams(window.location.search).get("type") ?? "";
  const form = useRef<HTMLFormElement>(null);
  const [token, setToken] = useState<string | null>(null);
  const submitted = useRef(false);

  useEffect(() => {
    let live = true;
    authStore()
      .getToken()
      .then((value) => live && setToken(value && value !== "" ? value : null))
      .catch((error: unknown) => console.error("Failed to read the session token", error));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!token || submitted.current || !form.current) return;
    submitted.current = true;
    form.current.submit();
  }, [token]);

  return (
    <main data-page="integrations" className="integrations">
      <div className="spinner" role="progressbar" aria-label="Connecting" />
      <form ref={form} method="POST" action={connectFormAction(kind)} hidden>
        <input type="hidden" name="auth_token" value={token ?? ""} readOnly />
        <button type="submit">Connect your {titleize(kind)} account</button>
      </form>
    </main>
  );
}
