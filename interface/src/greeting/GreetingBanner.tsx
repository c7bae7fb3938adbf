// One illustrated greeting banner; its links open in the browser, never in the window.
import type { MouseEvent } from "react";
import { config } from "../config";
import { openUrl } from "../shell";
import type { BannerMode } from "./banners";
import newUserPicture from "./pictures/greeting-new-user.png";
import existingUserPicture from "./pictures/greeting-existing-user.png";
import searchWindowPicture from "./pictures/greeting-search-window.png";

interface Content {
  title: string;
  subtitle: string;
  link?: { text: string; url: () => string };
  lineBreak?: boolean;
}

const CONTENT: Record<Exclude<BannerMode, "connect-calendar">, Content> = {
  capture: {
    title: "Capture meetings",
    subtitle: "Capture scheduled meetings automatically, detected calls on the fly, or any conversation manually from the menu bar.",
    link: { text: "Learn more →", url: () => `${config.helpCenterUrl}/en/articles/11801221-how-to-capture-conversations` },
  },
  "menu-bar": {
    title: "Everything recent, right here",
    subtitle: "Open this window anytime from the menu bar to search your meeting notes and artifacts.",
  },
  "murmurscope-1-0": {
    title: "Meet Murmurscope 2.0",
    subtitle: "Captures still happen here — notes, artifacts, and task threads now live in the web app.",
    lineBreak: true,
    link: { text: "What's new →", url: () => `${config.webSite}/product-updates` },
  },
};

const PICTURES: Record<Exclude<BannerMode, "connect-calendar">, string> = {
  capture: newUserPicture,
  "menu-bar": searchWindowPicture,
  "murmurscope-1-0": existingUserPicture,
};

export function GreetingBanner({ mode }: { mode: Exclude<BannerMode, "connect-calendar"> }) {
  const content = CONTENT[mode];
  const open = (event: MouseEvent, url: string) => {
    event.preventDefault();
    openUrl(url).catch((error: unknown) => console.error(error));
  };
  return (
    <div className="greeting-banner" data-banner={mode}>
      <div>
        <strong>{content.title}</strong>
        <p>
          {content.subtitle}
          {content.lineBreak && <br />}
          {content.link && (
            <>
              {" "}
              <a href={content.link.url()} onClick={(event) => open(event, content.link!.url())}>
                {content.link.text}
              </a>
            </>
          )}
        </p>
      </div>
      <img className={`greeting-picture greeting-picture-${mode}`} src={PICTURES[mode]} alt="" aria-hidden="true" draggable={false} />
    </div>
  );
}
