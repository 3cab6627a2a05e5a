#pragma once
// The adapter driven by the `cli` block of an engine's `engine.json`, and the
// expert-parameter arguments that both adapters append.
#include <optional>
#include <string>
#include <string_view>

#include "engine/adapter.h"

namespace kavo::engine {

class GenericAdapter final : public EngineAdapter {
public:
    GenericAdapter(std::string id, std::string name_key, CliSpec cli, std::vector<ModelInfo> models);

    std::string id() const override { return id_; }
    std::string name_key() const override { return nameKey_; }
    fs::path exe_path(const fs::path& engines_root) const override;
    fs::path models_dir(const fs::path& engines_root) const override;
    std::vector<ModelInfo> models() const override { return models_; }
    std::vector<ModelInfo> installed_models(const fs::path&) const override { return models_; }
    Result<ArgList> build_args(const fs::path& engines_root, const ProcessRequest& req) const override;
    bool supports_cpu() const override { return cli_.supportsCpu; }
    bool needs_alpha_split() const override { return cli_.alpha; }

private:
    fs::path engine_dir(const fs::path& engines_root) const;

    std::string id_;
    std::string nameKey_;
    CliSpec cli_;
    std::vector<ModelInfo> models_;
};

// Why a name from a manifest or a request cannot stand as one element of a
// path below its folder, or nothing when it can: no folder separators of
// either platform, no "." or "..", no drive prefix, no NUL. Joined onto a
// folder, such a name would replace or leave it.
std::optional<std::string> path_reach_reason(std::string_view name);

// Why a manifest's executable name cannot be used, or nothing when it is a
// plain file name. The engine run starts that program, so a manifest must not
// be able to reach outside its own engine folder; nor may it be empty.
std::optional<std::string> unsafe_exe_reason(std::string_view exe);

// Why a run request's model id cannot be used, or nothing when it can. The id
// becomes a model folder or file below the engine's models folder and an
// engine argument, so it must stay a plain name there; nor may it hold "..".
std::optional<std::string> unsafe_model_id_reason(std::string_view model_id);

// The refusal of such a model id: the id, then the reason.
inline constexpr std::string_view kUnsafeModel = "模型名不合法: {}（{}）";

// Appends the expert-parameter arguments of `req.options`, driven by the
// engine's own parameter list or, without one, the built-in list.
void append_advanced_args(ArgList& args, const fs::path& engines_root, const ProcessRequest& req);

// The same, with the parameter list given.
void append_param_args(ArgList& args, const std::vector<ParamSpec>& specs, const json::Object& options);

// The argument text of an option value (not for booleans and null, which
// append_param_args handles itself).
std::string option_value_text(const json::Value& v);

// Floating-point argument text: shortest round trip, plain notation when the
// first digit's power of ten lies in [-5, 15] (always with a fraction), else
// exponent form with an explicit sign ("1e+16", "1.5e-7").
std::string float_arg_text(double d);

// A path as an engine argument: long-path prefix removed, UTF-8 text with
// ill-formed bytes replaced.
std::string path_text(const fs::path& p);

}  // namespace kavo::engine
