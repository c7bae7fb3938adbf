// Names the e2e build is made with; the harness's proxy answers them on loopback.
export const APP_ORIGIN = "http://app.test";
export const API_HOST = "api.test";
export const WEB_SITE = "http://web.test";
export const WEB_APP = "http://webapp.test";

export const E2E_ENV = {
  VITE_API_BASE: `http://${API_HOST}/api/v1/`,
  VITE_WEB_SITE: WEB_SITE,
  VITE_WEB_APP_URL: WEB_APP,
  // The fake service also answers the search service's requests.
  VITE_SEARCH_HOST: `http://${API_HOST}`,
  VITE_ERROR_DSN: "",
  VITE_ANALYTICS_KEY: "",
};
