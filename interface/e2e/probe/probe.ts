// A test-only page of the end-to-end build: the request layer and the error reporter of a
// window that is not the main one, driven by the tests.
import { apiRequest } from "../../src/api/request";
import { addError } from "../../src/hooks/useErrors";

async function request(path: string, method: "GET" | "POST" = "GET", data?: unknown) {
  try {
    return { ok: true, value: await apiRequest(path, method, { data }) };
  } catch (error) {
    const e = error as { name?: string; message?: string; status?: number; requestId?: string };
    return { ok: false, name: e.name, message: e.message, status: e.status, requestId: e.requestId };
  }
}

async function outage() {
  const failed = await apiRequest("/api/v1/user").catch((error: unknown) => error);
  addError("Could not load", failed);
  return (failed as { name?: string }).name;
}

Object.assign(window, { probe: { request, outage } });
