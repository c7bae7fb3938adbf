import { mountPage } from "../page-root";

mountPage(
  <main data-page="meeting-detected">
    <h1>Meeting detected</h1>
  </main>,
);
