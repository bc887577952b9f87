// Saves rules.ini in the given directory over and over, switching the
// value of TSLA/Cost between 111 and 222 each time, until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fileerror.h"
#include "iniedit.h"

int main(int argc, char** argv) {
    if (argc != 2 || chdir(argv[1]) != 0) return 2;
    ini store("def.ini");
    if (!store.read_file()) return 3;
    store.assign("rules.ini");
    if (!store.readkey()) return 4;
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
