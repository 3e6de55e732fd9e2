#include "shell/setup_app.h"

#include <memory>
#include <optional>

#include "app/fatal.h"
#include "app/paths.h"
#include "mail/mod.h"
#include "shell/shell.h"

namespace pelora {

void setup_app(Shell& shell) {
  std::optional<std::filesystem::path> secrets_dir;
  if (auto data = app_data_dir(process_environment())) secrets_dir = *data / "external-accounts";
  if (!shell.state().manage(std::make_shared<mail::Engine>(std::move(secrets_dir))))
    fatal("error while running Pelora Mail: the mail engine was set up twice");
}

}  // namespace pelora
