// Build-time settings of the interface. Each has its compiled-in default and can be replaced
// when building (VITE_<NAME>), so that tests point the pages at local stand-ins. An empty
// analytics key or error-reporting DSN switches that client off.
const env = import.meta.env as Record<string, string | undefined>;

function setting(name: string, fallback: string): string {
  const value = env[`VITE_${name}`];
  return value === undefined ? fallback : value;
}

export const config = {
  apiBase: setting("API_BASE", "https://api.murmurscope.com/api/v1/"),
  webSite: setting("WEB_SITE", "https://murmurscope.com"),
  // The maker's web domain and the cloud object store: notes show images only from these
  // (and their subdomains, over https) and from the service addresses above.
  webDomain: setting("WEB_DOMAIN", "murmurscope.com"),
  objectStoreHost: setting("OBJECT_STORE_HOST", "storage.murmurscope-cloud.com"),
  supportEmail: setting("SUPPORT_EMAIL", "support@murmurscope.com"),
  errorReportingDsn: setting("ERROR_DSN", ""),
  analyticsKey: setting("ANALYTICS_KEY", ""),
  analyticsHost: setting("ANALYTICS_HOST", "https://e.murmurscope.com"),
  googleClientId: setting("GOOGLE_CLIENT_ID", "000000000000-00000000000000000000000000000000.apps.googleusercontent.com"),
  gmailUrl: setting("GMAIL_URL", "https://mail.google.com/mail/u/0/#inbox"),
  outlookUrl: setting("OUTLOOK_URL", "https://outlook.live.com/mail/0/"),
  webAppUrl: setting("WEB_APP_URL", "https://app.murmurscope.com"),
  searchHost: setting("SEARCH_HOST", "https://search.murmurscope.com"),
  helpCenterUrl: setting("HELP_CENTER_URL", "https://help.murmurscope.com"),
};

/** The maker's page of product updates. */
export const PRODUCT_UPDATES_URL = `${config.webSite}/product-updates`;
