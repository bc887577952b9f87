// A second program saving into the same folder, for the tests.
//
//   ini_save_driver DIR          saves rules.ini in DIR over and over,
//                                switching TSLA/Cost between 111 and 222,
//                                until it is killed
//   ini_save_driver DIR COST     one Save with TSLA/Cost set to COST; prints
//                                "saved", or the error code and the file it
//                                was about
//
// Built for Linux and for Windows alike.
#include <cstdio>
#include <cstring>

#include "fileerror.h"
#include "iniedit.h"

int main(int argc, char** argv) {
    if ((argc != 2 && argc != 3) || enter_folder(argv[1]) != 0) return 2;
    ini store("def.ini");
    if (!store.read_file()) return 3;
    store.assign("rules.ini");
    if (!store.readkey()) return 4;
    if (argc == 3) {
        store.changekey("TSLA", "Cost", argv[2]);
        if (store.write_file(app)) std::printf("saved\n");
        else std::printf("%d %s\n", store.error(), store.error_file());
        return 0;
    }
    bool high = store.getkey("TSLA", "Cost") == "222";
    for (;;) {
        high = !high;
        store.changekey("TSLA", "Cost", high ? "222" : "111");
        if (!store.write_file(app)) {
            std::fprintf(stderr, "save failed: %s\n", error_text(store.error()).c_str());
            return 5;
        }
    }
}
