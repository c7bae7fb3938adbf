// The onboarding steps, languages and referral sources, in their order.
export const Steps = {
  WELCOME: "welcome",
  PERMISSIONS: "permissions",
  LANGUAGE: "language",
  REFERRAL: "referral",
  READY: "ready",
} as const;

export type StepValue = (typeof Steps)[keyof typeof Steps];

export const STEP_ORDER: StepValue[] = [Steps.WELCOME, Steps.PERMISSIONS, Steps.LANGUAGE, Steps.REFERRAL, Steps.READY];

/** A name that is not a step is the welcome step. */
export function toStep(name: string | undefined): StepValue {
  return STEP_ORDER.find((step) => step === name) ?? Steps.WELCOME;
}

export function nextStep(step: StepValue): StepValue | undefined {
  return STEP_ORDER[STEP_ORDER.indexOf(step) + 1];
}

export const LANGUAGES: Array<[name: string, tag: string]> = [
  ["English", "en-US"],
  ["Spanish", "es-US"],
  ["French", "fr-FR"],
  ["German", "de-DE"],
  ["Italian", "it-IT"],
  ["Portuguese", "pt-PT"],
  ["Swedish", "sv-SE"],
];

export const DEFAULT_LANGUAGE = "en-US";

export const REFERRAL_SOURCES: Array<[value: string, label: string]> = [
  ["friend_colleague", "Friend or colleague"],
  ["newsletter_blog_podcast", "Newsletter, blog, or podcast"],
  ["search_engine", "Google or other search"],
  ["tiktok", "TikTok"],
  ["instagram_facebook", "Instagram or Facebook"],
  ["youtube", "YouTube"],
  ["linkedin", "LinkedIn"],
  ["x_twitter", "X/Twitter"],
  ["ai_tool", "AI tool"],
  ["reddit", "Reddit"],
  ["other", "Other"],
];
