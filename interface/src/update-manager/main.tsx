// Entry script of "update-manager.html", the update card.
import "../styles/frame.css";
import { mountPage } from "../page-root";
import { UpdateNotification } from "./UpdateNotification";
import { parseUpdateQuery } from "./update-query";

const { kind, version, reason } = parseUpdateQuery(window.location.search);

mountPage(<UpdateNotification kind={kind} version={version} reason={reason} />);
