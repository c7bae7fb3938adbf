import { useEffect, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { authStore, AuthStatus } from "../api/auth-store";
import { useSignInWithGoogle } from "../auth/google";
import { config } from "../config";
import { addError } from "../hooks/useErrors";
import { logEvent } from "../lib/analytics";
import { useLogPageView } from "../lib/page-helpers";
import { useAuthState } from "../providers/AuthProvider";
import { getCurrentWindow, openUrl } from "../shell";
import { GmailLogo, GoogleLogo, MurmurscopeMark, OutlookLogo } from "../components/icons";
import { Button, Input } from "../components/ui";

const AFTER_SIGN_IN = { openSearchAfterAuth: true };
const GOOGLE_FAILED = "Something went wrong signing in with Google. Try again.";
const EMAIL_FAILED = "Something went wrong signing in with email. Try again.";

function open(url: string) {
  openUrl(url).catch((error: unknown) => console.error(error));
}

/** Sizes the sign-in window; it is shown and focused whether or not the sizing worked. */
async function presentSignInWindow() {
  const window = getCurrentWindow();
  const steps = [
    () => window.setAlwaysOnTop(false),
    () => window.setVisibleOnAllWorkspaces(false),
    () => window.setSizeConstraints({ minWidth: 840, minHeight: 600 }),
    () => window.setSize({ width: 1280, height: 800 }),
    () => window.center(),
  ];
  for (const step of steps) await step().catch((error: unknown) => console.error(error));
  await window.show().catch((error: unknown) => console.error(error));
  await window.setFocus().catch((error: unknown) => console.error(error));
}

export function Auth() {
  const navigate = useNavigate();
  const { status } = useAuthState();
  const [email, setEmail] = useState("");
  const [failed, setFailed] = useState(false);
  const [awaiting, setAwaiting] = useState(false);
  const [resent, setResent] = useState<"idle" | "sending" | "sent">("idle");
  useLogPageView("Signin");

  useEffect(() => {
    void presentSignInWindow();
  }, []);
  useEffect(() => {
    if (status === AuthStatus.Authenticated) void navigate("/", { state: AFTER_SIGN_IN });
  }, [status, navigate]);

  const { initGoogleAuth } = useSignInWithGoogle({
    onInit: () => logEvent("Auth_LoginInitiated", "google"),
    onSuccess: async (code, redirectUri) => {
      try {
        await authStore().loginWithGoogle(code, redirectUri);
        await navigate("/", { state: AFTER_SIGN_IN });
      } catch (error) {
        addError(GOOGLE_FAILED, error);
      }
    },
    onError: (error) => {
      getCurrentWindow()
        .setFocus()
        .catch(() => {});
      addError(GOOGLE_FAILED, error);
    },
  });

  const sendLink = async (): Promise<boolean> => {
    setFailed(false);
    try {
      await authStore().loginWithEmail(email, `${config.webSite}/auth/success`);
      setAwaiting(true);
      return true;
    } catch (error) {
      setFailed(true);
      addError(EMAIL_FAILED, error);
      setAwaiting(false);
      return false;
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (email.trim() === "") return;
    setResent("idle");
    await sendLink();
  };

  const resend = async () => {
    if (resent === "sending") return;
    setResent("sending");
    setResent((await sendLink()) ? "sent" : "idle");
  };

  return (
    <main className="auth-page" data-page="auth">
      <div className="auth-card">
        <div className="word-mark" style={{ width: 200 }}>
          <span className="word-mark-square" aria-hidden="true">
            <MurmurscopeMark size={18} />
          </span>
          Murmurscope
        </div>
        {awaiting ? (
          <>
            <h1>
              We sent a sign-in link to <strong>{email}</strong> to verify your email.
            </h1>
            <Button variant="outline" onClick={() => open(config.gmailUrl)}>
              <GmailLogo size={16} />
              Open Gmail
            </Button>
            <Button variant="outline" onClick={() => open(`${config.outlookUrl}?login_hint=${encodeURIComponent(email)}`)}>
              <OutlookLogo size={16} />
              Open Outlook
            </Button>
            <p>
              Didn’t receive an email?{" "}
              <button type="button" className="link-button" disabled={resent === "sending"} onClick={() => void resend()}>
                Resend
              </button>
            </p>
            {resent === "sent" && (
              <p className="auth-resent" role="status">
                We sent another link. It can take a minute to arrive.
              </p>
            )}
            <button
              type="button"
              className="link-button auth-other-email"
              onClick={() => {
                setResent("idle");
                setAwaiting(false);
              }}
            >
              Use a different email
            </button>
          </>
        ) : (
          <>
            <h1>Sign in or create an account to continue</h1>
            {failed && <p className="error-text">Something went wrong. Try that again.</p>}
            <Button variant="primary-artifact" onClick={() => void initGoogleAuth()}>
              <span className="google-logo" aria-hidden>
                <GoogleLogo size={14} />
              </span>
              Continue with Google
            </Button>
            <div className="divider">or</div>
            <form onSubmit={submit}>
              <Input
                type="email"
                required
                placeholder="Enter your work email"
                value={email}
                onChange={(event) => setEmail(event.target.value)}
              />
              <Button type="submit" variant="secondary" disabled={email === ""}>
                Continue
              </Button>
            </form>
          </>
        )}
      </div>
      <p className="legal">
        By continuing, you acknowledge that you understand and agree to the{" "}
        <button type="button" className="link-button" onClick={() => open(`${config.webSite}/terms`)}>
          Terms
        </button>{" "}
        and{" "}
        <button type="button" className="link-button" onClick={() => open(`${config.webSite}/privacy-policy`)}>
          Privacy Policy
        </button>
      </p>
    </main>
  );
}
