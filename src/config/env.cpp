#include "config/env.h"

#include "config/data_dir.h"

namespace tervold::config {

Env production_env() {
  Env env;
  env.data_dir = [] { return data_dir(); };
  env.release_api_url = TERVOLD_RELEASE_API_URL;
  env.fallback_download_url = TERVOLD_FALLBACK_DOWNLOAD_URL;
  env.launcher_url = TERVOLD_LAUNCHER_URL;
  return env;
}

}  // namespace tervold::config
