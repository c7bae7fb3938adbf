// Entry script of "update-manager.html", the update card.
import "../styles/frame.css";
import { mountPage } from "../page-root";

mountPage(
  <main data-page="update-manager">
    <h1>Update notification</h1>
  </main>,
);
