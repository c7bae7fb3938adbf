export class ApiError extends Error {
  constructor(
    message: string,
    readonly requestId: string,
    readonly status: number,
    readonly responseText?: string,
  ) {
    super(message);
    this.name = "ApiError";
  }
}

export class HealthCheckError extends Error {
  constructor(
    message: string,
    readonly originalError: unknown,
  ) {
    super(message);
    this.name = "HealthCheckError";
  }
}

export function isApiError(error: unknown): error is ApiError {
  return error instanceof ApiError;
}

export function isHealthCheckError(error: unknown): error is HealthCheckError {
  return error instanceof HealthCheckError;
}

/** "(Request ID: …)" for an `ApiError`, else the empty text. */
export function getRequestIdSuffix(error: unknown): string {
  return isApiError(error) ? `(Request ID: ${error.requestId})` : "";
}

export function invariant(condition: unknown, message: string): asserts condition {
  if (condition === false || condition === null || condition === undefined) {
    throw new Error(message);
  }
}
