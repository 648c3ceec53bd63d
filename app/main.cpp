#include <cstdio>

#include "app/HandoverSearch.h"
#include "app/StartupSequence.h"
#include "platform/Files.h"
#include "platform/ResourceLibrary.h"
#include "resources/ResourceIds.h"

int main() {
    StartupSequence::Run(ExecutablePath().parent_path(), Resources());

    const std::string title = Resources().LoadString(IDS_APP_TITLE, 255);
    auto windows = ConnectWindowSystem();
    const auto handover = HandoverSearch::Find(*windows, Resources().LoadString(IDS_APP_TITLE, 50));
    std::printf("%s: start-up done (resource library %s", title.empty() ? "console" : title.c_str(),
                Resources().IsLoaded() ? "loaded" : "missing");
    if (handover.handoverWindow != 0) {
        std::printf(", access token handed over");
    }
    std::printf(").\nSigning in is not built yet; the console ends here.\n");
    return 0;
}
