// The window's mirror of the native sign-in state. The session token itself stays native:
// the header and the token are asked for each time they are needed.
import {
  invokeAuthClear,
  invokeAuthGetHeader,
  invokeAuthGetState,
  invokeAuthSetToken,
  invokeAuthSignOut,
  type AuthHeader,
} from "../shell";
import { Store } from "./observable-store";
import { authRequest } from "./auth-request";

export enum AuthStatus {
  Anonymous = "anonymous",
  Provisioned = "provisioned",
  Checking = "checking",
  Authenticated = "authenticated",
}

export interface AuthState {
  status: AuthStatus;
}

export type { AuthHeader };

const STATUSES = new Set<string>(Object.values(AuthStatus));

/** The store state for a native {status}; unknown texts count as checking. */
export function toAuthState(answer: unknown): AuthState {
  const status = (answer as { status?: unknown } | null)?.status;
  return { status: typeof status === "string" && STATUSES.has(status) ? (status as AuthStatus) : AuthStatus.Checking };
}

export class AuthStore extends Store<AuthState> {
  constructor() {
    super({ status: AuthStatus.Checking });
  }

  private apply(answer: unknown): AuthState {
    const state = toAuthState(answer);
    this.update(state);
    return state;
  }

  async getState(): Promise<AuthState> {
    return this.apply(await invokeAuthGetState());
  }

  async getHeader(): Promise<AuthHeader | null> {
    const header = await invokeAuthGetHeader();
    return header && typeof header.Authorization === "string" ? header : null;
  }

  async getToken(): Promise<string | null> {
    const header = await this.getHeader();
    if (!header || !header.Authorization.startsWith("Bearer ")) return null;
    return header.Authorization.slice("Bearer ".length);
  }

  async setToken(token: string): Promise<AuthState> {
    return this.apply(await invokeAuthSetToken({ token }));
  }

  async clear(): Promise<AuthState> {
    return this.apply(await invokeAuthClear());
  }

  async signOut(): Promise<AuthState> {
    return this.apply(await invokeAuthSignOut());
  }

  async loginWithEmail(email: string, redirectUrl: string): Promise<void> {
    await authRequest("/api/v1/auth/email", { email, redirect_url: redirectUrl });
  }

  async loginWithGoogle(code: string, redirectUri: string): Promise<AuthState> {
    const answer = (await authRequest("/api/v1/auth/google", { code, redirect_uri: redirectUri })) as
      | { auth_token?: unknown }
      | undefined;
    return this.setToken(typeof answer?.auth_token === "string" ? answer.auth_token : "");
  }

  async createShortLivedToken(): Promise<string | undefined> {
    const header = await this.getHeader();
    const answer = (await authRequest("/api/v1/desktop/token", undefined, header ?? undefined)) as
      | { auth_token?: string }
      | undefined;
    return answer?.auth_token;
  }

  get status(): AuthStatus {
    return this.getSnapshot().status;
  }
}

const fallback = new AuthStore();
let active: AuthStore | null = null;

/** The store of the window's `AuthProvider`, else a fallback store that starts at checking. */
export function authStore(): AuthStore {
  return active ?? fallback;
}

export function activateAuthStore(store: AuthStore): void {
  active = store;
}

export function deactivateAuthStore(store: AuthStore): void {
  if (active === store) active = null;
}
