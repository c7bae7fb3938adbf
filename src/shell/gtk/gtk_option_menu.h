// The option list of a page's <select>. The web engine draws it as a GTK menu in the theme's
// colours, which a page's style cannot reach: white on a dark page. The list is drawn here
// instead, in the colour scheme of the page around the select (dark on a dark page, the theme's
// own look on a light one). Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace murmurscope::shell::gtk {

// From now on the view's selects open this list in place of the engine's.
void show_option_menus_in_page_colours(WebKitWebView* view);

}  // namespace murmurscope::shell::gtk
