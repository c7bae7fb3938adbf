// Settings of the interface: the service addresses and keys. The native half tells every page
// its values when it loads (a meta element "murmurscope-settings" that the asset server puts
// into the page, from the same settings that the MURMURSCOPE_* variables override), so both
// halves talk to the same services. The compiled-in values (VITE_<NAME> when building) are only
// the defaults for a page without them: the interface's own tests. An empty analytics key or
// error-reporting DSN switches that client off.
const env = import.meta.env as Record<string, string | undefined>;

function pageSettings(): Record<string, unknown> {
  if (typeof document === "undefined") return {};
  const meta = document.querySelector('meta[name="murmurscope-settings"]');
  const content = meta?.getAttribute("content");
  if (!content) return {};
  try {
    const parsed = JSON.parse(content) as unknown;
    return parsed !== null && typeof parsed === "object" ? (parsed as Record<string, unknown>) : {};
  } catch (error) {
    console.error("Unreadable page settings:", error);
    return {};
  }
}

const fromPage = pageSettings();

function setting(key: string, name: string, fallback: string): string {
  const value = fromPage[key];
  if (typeof value === "string") return value;
  const built = env[`VITE_${name}`];
  return built === undefined ? fallback : built;
}

export const config = {
  apiBase: setting("apiBase", "API_BASE", "https://api.murmurscope.com/api/v1/"),
  webSite: setting("webSite", "WEB_SITE", "https://murmurscope.com"),
  // The maker's web domain and the cloud object store: notes show images only from these
  // (and their subdomains, over https) and from the service addresses above.
  webDomain: setting("webDomain", "WEB_DOMAIN", "murmurscope.com"),
  objectStoreHost: setting("objectStoreHost", "OBJECT_STORE_HOST", "storage.murmurscope-cloud.com"),
  supportEmail: setting("supportEmail", "SUPPORT_EMAIL", "support@murmurscope.com"),
  errorReportingDsn: setting("errorReportingDsn", "ERROR_DSN", ""),
  analyticsKey: setting("analyticsKey", "ANALYTICS_KEY", ""),
  analyticsHost: setting("analyticsHost", "ANALYTICS_HOST", "https://e.murmurscope.com"),
  googleClientId: setting("googleClientId", "GOOGLE_CLIENT_ID", "000000000000-00000000000000000000000000000000.apps.googleusercontent.com"),
  gmailUrl: setting("gmailUrl", "GMAIL_URL", "https://mail.google.com/mail/u/0/#inbox"),
  outlookUrl: setting("outlookUrl", "OUTLOOK_URL", "https://outlook.live.com/mail/0/"),
  webAppUrl: setting("webAppUrl", "WEB_APP_URL", "https://app.murmurscope.com"),
  searchHost: setting("searchHost", "SEARCH_HOST", "https://search.murmurscope.com"),
  helpCenterUrl: setting("helpCenterUrl", "HELP_CENTER_URL", "https://help.murmurscope.com"),
};

/** The maker's page of product updates. */
export const PRODUCT_UPDATES_URL = `${config.webSite}/product-updates`;
