// The fake service of the end-to-end tests on a loopback port of its own, for unit tests.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach } from "vitest";
import { config } from "../../src/config";
import { FakeService } from "../../e2e/support/fake-service";

export interface ServiceServer {
  service: FakeService;
  base: string;
  close(): Promise<void>;
}

export async function startServiceServer(): Promise<ServiceServer> {
  let service = new FakeService("http://localhost:3000");
  const server: Server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    service.handle(request, response, url).catch((error) => response.writeHead(500).end(String(error)));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    get service() {
      return service;
    },
    set service(value: FakeService) {
      service = value;
    },
    base: `http://127.0.0.1:${port}/api/v1/`,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

/**
 * One loopback fake service for the file's tests, the request layer pointed at it, and a
 * fresh `FakeService` (read through `current()`) for each test.
 */
export function serviceServerForFile(): { current(): FakeService; server(): ServiceServer } {
  let server: ServiceServer;
  let service: FakeService;
  beforeAll(async () => {
    server = await startServiceServer();
    config.apiBase = server.base;
  });
  afterAll(() => server.close());
  beforeEach(() => {
    service = new FakeService("http://localhost:3000");
    server.service = service;
  });
  return { current: () => service, server: () => server };
}
