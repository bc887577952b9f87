// A second program saving into the same folder, for the tests.
//
//   file_save_driver DIR COST     one Save of rules.ini in DIR with TSLA/Cost
//                                set to COST; prints "saved", or the error
//                                code and the file it was about
//
// Built for Linux and for Windows alike.
#include <cstdio>

#include "fileerror.h"
#include "folder.h"
#include "iniedit.h"

int main(int argc, char** argv) {
    if (argc != 3 || enter_folder(argv[1]) != 0) return 2;
    ini store("def.ini");
    if (!store.read_file()) return 3;
    store.assign("rules.ini");
    if (!store.readkey()) return 4;
    store.changekey("TSLA", "Cost", argv[2]);
    if (store.write_file(app)) std::printf("saved\n");
    else std::printf("%d %s\n", store.error(), store.error_file());
    return 0;
}
