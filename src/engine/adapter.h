#pragma once
// The per-engine strategy: where an engine's executable and models are, which
// models it has, and what command line a request becomes. Two kinds exist: the
// built-in waifu2x adapter and the one driven by an engine's `engine.json`.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/manifest.h"
#include "engine/request.h"

namespace kavo::engine {

// An engine command line: the arguments after the executable, one entry per
// argument, never joined into one string.
using ArgList = std::vector<std::string>;

class EngineAdapter {
public:
    virtual ~EngineAdapter() = default;

    virtual std::string id() const = 0;
    virtual std::string name_key() const = 0;
    // Where the engine is started from; callers check that it exists.
    virtual fs::path exe_path(const fs::path& engines_root) const = 0;
    virtual fs::path models_dir(const fs::path& engines_root) const = 0;
    virtual std::vector<ModelInfo> models() const = 0;
    virtual std::vector<ModelInfo> installed_models(const fs::path& engines_root) const = 0;
    // The arguments for `req`, or the one message that says why it is refused.
    virtual Result<ArgList> build_args(const fs::path& engines_root, const ProcessRequest& req) const = 0;
    virtual bool supports_cpu() const = 0;
    // The engine needs an RGB copy of the image; the alpha plane is put back
    // after the run.
    virtual bool needs_alpha_split() const = 0;
};

// The adapter for an engine id, read afresh from the engines root, or nothing
// (with a warn line) when the engine cannot be driven.
std::unique_ptr<EngineAdapter> select_adapter(std::string_view engine_id, const fs::path& engines_root);

}  // namespace kavo::engine
