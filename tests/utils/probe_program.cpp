// A program that the Windows tests copy into a folder of their choosing and
// start there: it prints the base folder it finds, then a console line with
// Japanese text and a character outside the BMP.
#include "utils/base_path.h"
#include "utils/console.h"

int main() {
    wendrel::set_up_standard_streams();
    wendrel::console_line(wendrel::path_to_utf8(wendrel::get_base_path()));
    wendrel::console_line("勝ち 12 / 負け 3 🎮");
    return 0;
}
