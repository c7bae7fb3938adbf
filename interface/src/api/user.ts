import { useMutation, useQuery, useQueryClient, type UseMutationOptions } from "@tanstack/react-query";
import { useSyncExternalStore } from "react";
import { isMainWindow, sendMessageToWindow } from "../shell";
import { authStore, AuthStatus } from "./auth-store";
import { getCurrentUser, updateCurrentUser } from "./catalogue";
import { userKeys } from "./query-keys";
import type { UpdateUserInput, User } from "./types";

export function useAuthStatus(): AuthStatus {
  const store = authStore();
  return useSyncExternalStore(store.subscribe, () => store.getSnapshot().status);
}

/** The window message that tells the main window its cached user record is out of date. */
export const CURRENT_USER_CHANGED = "current-user-changed";

/**
 * Tells the main window that the user record changed at the service (a calendar connected in
 * another window): its calendar monitor reads the record, which it would otherwise refetch only
 * after hours.
 */
export function announceCurrentUserChanged(): void {
  if (isMainWindow()) return;
  sendMessageToWindow("main", { type: CURRENT_USER_CHANGED }).catch((error: unknown) => console.error(error));
}

export function useCurrentUser() {
  const status = useAuthStatus();
  const query = useQuery({
    queryKey: userKeys.current,
    queryFn: getCurrentUser,
    enabled: status === AuthStatus.Authenticated,
    staleTime: 2 * 60 * 60 * 1000,
    retry: false,
  });
  return { currentUser: query.data ?? null, isLoading: query.isLoading, error: query.error };
}

type UpdateOptions = Omit<UseMutationOptions<User, unknown, UpdateUserInput, { previous?: User }>, "mutationFn">;

export function useUpdateCurrentUser(options: UpdateOptions = {}) {
  const client = useQueryClient();
  const mutation = useMutation<User, unknown, UpdateUserInput, { previous?: User }>({
    ...options,
    mutationFn: updateCurrentUser,
    onMutate: async (partial) => {
      await client.cancelQueries({ queryKey: userKeys.current });
      const previous = client.getQueryData<User>(userKeys.current);
      // The record reads the language as `language`; the update sends it as `language_code`.
      const language = partial.language_code !== undefined ? { language: partial.language_code } : {};
      if (previous) client.setQueryData<User>(userKeys.current, { ...previous, ...partial, ...language } as User);
      return { previous };
    },
    onError: (...args) => {
      const context = args[2];
      if (context?.previous) client.setQueryData(userKeys.current, context.previous);
      options.onError?.(...args);
    },
    onSettled: (...args) => {
      void client.invalidateQueries({ queryKey: userKeys.current });
      options.onSettled?.(...args);
    },
  });
  return { ...mutation, updateCurrentUser: mutation.mutate };
}
