import { useMutation, useQuery, useQueryClient, type UseMutationOptions } from "@tanstack/react-query";
import { useSyncExternalStore } from "react";
import { authStore, AuthStatus } from "../auth/store";
import { getCurrentUser, updateCurrentUser } from "./catalogue";
import { QUERY_KEYS } from "./query";
import type { UpdateUserInput, User } from "./types";

export const CURRENT_USER_KEY = [QUERY_KEYS.CURRENT_USER] as const;

export function useAuthStatus(): AuthStatus {
  const store = authStore();
  return useSyncExternalStore(store.subscribe, () => store.getSnapshot().status);
}

export function useCurrentUser() {
  const status = useAuthStatus();
  const query = useQuery({
    queryKey: CURRENT_USER_KEY,
    queryFn: getCurrentUser,
    enabled: status === AuthStatus.Authenticated,
    staleTime: 2 * 60 * 60 * 1000,
    retry: false,
  });
  return { ...query, currentUser: query.data ?? null };
}

type UpdateOptions = Omit<UseMutationOptions<User, unknown, UpdateUserInput, { previous?: User }>, "mutationFn">;

export function useUpdateCurrentUser(options: UpdateOptions = {}) {
  const client = useQueryClient();
  const mutation = useMutation<User, unknown, UpdateUserInput, { previous?: User }>({
    ...options,
    mutationFn: updateCurrentUser,
    onMutate: async (partial) => {
      await client.cancelQueries({ queryKey: CURRENT_USER_KEY });
      const previous = client.getQueryData<User>(CURRENT_USER_KEY);
      // The record reads the language as `language`; the update sends it as `language_code`.
      const language = partial.language_code !== undefined ? { language: partial.language_code } : {};
      if (previous) client.setQueryData<User>(CURRENT_USER_KEY, { ...previous, ...partial, ...language } as User);
      return { previous };
    },
    onError: (...args) => {
      const context = args[2];
      if (context?.previous) client.setQueryData(CURRENT_USER_KEY, context.previous);
      options.onError?.(...args);
    },
    onSettled: (...args) => {
      void client.invalidateQueries({ queryKey: CURRENT_USER_KEY });
      options.onSettled?.(...args);
    },
  });
  return { ...mutation, updateCurrentUser: mutation.mutate };
}
