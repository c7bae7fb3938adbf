// Google sign-in through the native loopback flow. Each attempt holds one nonce; a code
// counts only while this page holds a nonce and the state matches it exactly, and only once.
import { useCallback, useRef } from "react";
import { v4 as uuidv4 } from "uuid";
import { config } from "../config";
import { addError } from "../hooks/useErrors";
import { invokeStartGoogleOauth, onMessageEvent } from "../shell";
import { useShellEvent } from "../hooks/useShellEvent";
import { reportError } from "../lib/reporting";

export const GOOGLE_OAUTH_CODE = "google_oauth_code";
export const DEFAULT_GOOGLE_SCOPES = "openid email profile";

export interface GoogleCodeMessage {
  type: typeof GOOGLE_OAUTH_CODE;
  payload: { code: string; redirect_uri: string; state?: string };
}

/** Holds the nonce of the current attempt and accepts its code once. */
export class GoogleNonce {
  private nonce: string | null = null;

  begin(): string {
    this.nonce = uuidv4();
    return this.nonce;
  }

  /** The code and redirect address of a message that belongs to this attempt, else null. */
  accept(message: unknown): { code: string; redirectUri: string } | null {
    const m = message as Partial<GoogleCodeMessage> | null;
    if (!m || m.type !== GOOGLE_OAUTH_CODE || !m.payload) return null;
    const { code, redirect_uri, state } = m.payload;
    if (typeof code !== "string" || typeof redirect_uri !== "string") return null;
    if (this.nonce === null || state !== this.nonce) {
      console.error("[useSignInWithGoogle] OAuth state mismatch");
      return null;
    }
    this.nonce = null;
    return { code, redirectUri: redirect_uri };
  }
}

export interface GoogleSignInHandlers {
  onInit?: () => void;
  onSuccess: (code: string, redirectUri: string) => unknown;
  onError?: (error: unknown) => void;
}

export function useSignInWithGoogle({ onInit, onSuccess, onError }: GoogleSignInHandlers) {
  const nonce = useRef(new GoogleNonce());
  const handlers = useRef({ onInit, onSuccess, onError });
  handlers.current = { onInit, onSuccess, onError };

  useShellEvent(onMessageEvent, async (payload) => {
    const accepted = nonce.current.accept(payload);
    if (!accepted) return;
    try {
      await handlers.current.onSuccess(accepted.code, accepted.redirectUri);
    } catch (error) {
      console.error(error);
      reportError(error);
      handlers.current.onError?.(error);
    }
  });

  const initGoogleAuth = useCallback(
    async ({ scopes = DEFAULT_GOOGLE_SCOPES, includeGrantedScopes = false } = {}) => {
      const state = nonce.current.begin();
      try {
        await invokeStartGoogleOauth({
          request: { client_id: config.googleClientId, scope: scopes, include_granted_scopes: includeGrantedScopes, state },
        });
        handlers.current.onInit?.();
      } catch (error) {
        console.error(error);
        addError("Error initializing Google auth", error, 0, false);
        handlers.current.onError?.(error);
      }
    },
    [],
  );
  return { initGoogleAuth };
}
