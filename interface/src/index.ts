// Entry script of "index.html": every declared window opens this page and names its module.
import "./styles/frame.css";
import { loadPage } from "./page-loader";
import { pageModules } from "./page-modules";

loadPage(window.location.search, pageModules).catch((error: unknown) => {
  console.error(`Failed to load page module: ${String(error)}`);
});
