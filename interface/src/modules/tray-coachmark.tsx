import { mountPage } from "../page-root";

mountPage(
  <main data-page="tray-coachmark">
    <h1>Murmurscope lives in the tray</h1>
  </main>,
);
