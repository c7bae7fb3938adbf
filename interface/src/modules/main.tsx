import { mountPage } from "../page-root";

mountPage(
  <main data-page="main">
    <h1>Murmurscope</h1>
  </main>,
);
