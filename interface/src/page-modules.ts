// The page modules built for "index.html", keyed as `modulePathFor` names them.
import type { PageModuleLoaders } from "./page-loader";

export const pageModules: PageModuleLoaders = import.meta.glob("./modules/*.tsx");
