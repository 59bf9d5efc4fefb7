// A start of a program with the single-instance plug-in, for the tests: host_second_instance
// <identifier> [args...]. A second start ends inside the plug-in with code 0; the first start
// prints that it is the first and ends with code 3.

#include <cstdio>

#include "host/builder.h"
#include "host/plugins.h"
#include "host_test_support.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    tq::host::test::prepare_environment();
    tq::host::Context context;
    context.identifier = argv[1];
    tq::host::Builder builder(argc, argv);
    builder.plugin(tq::host::single_instance_plugin({}));
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    std::printf("first instance\n");
    (*app)->handle().exit_now(3);
}
