/*
 * Places, draws and runs a list of fixed-height rows in the view's own coordinates. Open computes
 * the position once; hit tests and drawing then derive each row from the same top edge and row
 * height, so they must change together. Pointer and arrow keys move one shared highlight. A valid
 * choice runs the chosen callback first, and then Close runs the closed one.
 */
#include "platform/browser/option_menu.h"

#include <gdk/gdkkeysyms.h>
#include <pango/pangocairo.h>

#include <algorithm>

namespace quentava::platform {

void OptionMenu::Open(std::vector<Row> rows, int highlighted, const GdkRectangle& area,
                      int view_width, int view_height, Actions actions) {
    // A menu still open reports its end before its rows and actions are replaced.
    Close();
    open_ = true;
    rows_ = std::move(rows);
    highlighted_ = highlighted;
    actions_ = std::move(actions);
    // Wide enough for the longest label at the menu's font, about 8 pixels a character.
    size_t longest = 0;
    for (const Row& row : rows_)
        longest = std::max(longest, size_t(g_utf8_strlen(row.label.c_str(), -1)));
    // An area 100 wide with a longest label of 20 characters gives the largest of 100, 160 and
    // 184, so 184.
    width_ = std::max({area.width, 160, int(longest) * 8 + 24});
    // The inner max keeps the upper bound of clamp from falling below 0 when the menu is wider
    // than the view.
    x_ = std::clamp(area.x, 0, std::max(0, view_width - width_));
    int height = int(rows_.size()) * kRowHeight;
    y_ = area.y + area.height;
    // Five rows take 120 pixels: under an area at y 500, 20 high, in a view of 600 they would end
    // at 640, so they start at 380 instead.
    if (y_ + height > view_height && area.y - height >= 0) y_ = area.y - height;
}

void OptionMenu::Close() {
    if (!open_) return;
    open_ = false;
    // The state is settled before the callback runs, so a Close from inside it finds the menu shut
    // and reports nothing twice.
    Actions actions = std::move(actions_);
    actions_ = {};
    if (actions.closed) actions.closed();
}

bool OptionMenu::Contains(int x, int y) const {
    return IsOpen() && x >= x_ && x < x_ + width_ && y >= y_ &&
           y < y_ + int(rows_.size()) * kRowHeight;
}

int OptionMenu::RowAt(int x, int y) const {
    if (!Contains(x, y)) return -1;
    return (y - y_) / kRowHeight;
}

bool OptionMenu::Hover(int x, int y) {
    int row = RowAt(x, y);
    if (row < 0 || row == highlighted_ || !rows_[row].enabled || rows_[row].group) return false;
    highlighted_ = row;
    return true;
}

void OptionMenu::Choose(int row) {
    // The highlighted row may be -1 when Return is pressed, so the range is checked here too.
    if (row < 0 || row >= int(rows_.size()) || !rows_[row].enabled || rows_[row].group) return;
    if (actions_.chosen) actions_.chosen(row);
    Close();
}

void OptionMenu::Click(int x, int y) {
    int row = RowAt(x, y);
    if (row < 0) {
        Close();
    } else {
        Choose(row);
    }
}

bool OptionMenu::Key(unsigned symbol) {
    if (!IsOpen()) return false;
    int step = symbol == GDK_KEY_Down ? 1 : symbol == GDK_KEY_Up ? -1 : 0;
    if (step != 0) {
        // Headings and disabled rows are stepped over, without wrapping at the ends; from -1, Down
        // starts at row 0.
        for (int row = highlighted_ + step; row >= 0 && row < int(rows_.size()); row += step) {
            if (rows_[row].enabled && !rows_[row].group) {
                highlighted_ = row;
                return true;
            }
        }
        return false;
    }
    if (symbol == GDK_KEY_Return || symbol == GDK_KEY_KP_Enter) {
        Choose(highlighted_);
        return true;
    }
    if (symbol == GDK_KEY_Escape) {
        Close();
        return true;
    }
    return false;
}

void OptionMenu::DrawOnto(cairo_surface_t* image) const {
    if (!IsOpen()) return;
    cairo_t* cr = cairo_create(image);
    int height = int(rows_.size()) * kRowHeight;
    cairo_rectangle(cr, x_, y_, width_, height);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0.55, 0.55, 0.55, 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans 10");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    for (int row = 0; row < int(rows_.size()); ++row) {
        int top = y_ + row * kRowHeight;
        bool lit = row == highlighted_;
        if (lit) {
            cairo_rectangle(cr, x_ + 1, top, width_ - 2, kRowHeight);
            cairo_set_source_rgba(cr, 0.2, 0.45, 0.85, 1);
            cairo_fill(cr);
        }
        // A separator still takes a whole row, because RowAt divides by the row height.
        if (rows_[row].group && rows_[row].label.empty()) {
            cairo_set_source_rgba(cr, 0.8, 0.8, 0.8, 1);
            cairo_rectangle(cr, x_ + 4, top + kRowHeight / 2, width_ - 8, 1);
            cairo_fill(cr);
            continue;
        }
        double shade = !rows_[row].enabled ? 0.6 : lit ? 1.0 : 0.1;
        cairo_set_source_rgba(cr, shade, shade, shade, 1);
        pango_layout_set_text(layout, rows_[row].label.c_str(), -1);
        int indent = rows_[row].group ? 6 : 12;
        cairo_move_to(cr, x_ + indent, top + 4);
        pango_cairo_show_layout(cr, layout);
    }
    g_object_unref(layout);
    cairo_destroy(cr);
}

}  // namespace quentava::platform
