// Every test's rendered trees end with it: a query settling after the test (a refetch after an
// invalidation) must not render into a torn-down document.
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(cleanup);
