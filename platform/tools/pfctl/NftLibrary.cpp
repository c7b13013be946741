#include "pfctl/NftLibrary.h"

#include <dlfcn.h>
#include <nftables/libnftables.h>

#include <memory>
#include <type_traits>

namespace pf {

namespace {

// libnftables and the five libraries it needs are loaded on the first
// command that speaks to nftables, not at every start: the status never
// needs them.
struct Nftables {
    decltype(&nft_ctx_new) contextNew = nullptr;
    decltype(&nft_ctx_free) contextFree = nullptr;
    decltype(&nft_ctx_buffer_output) bufferOutput = nullptr;
    decltype(&nft_ctx_buffer_error) bufferError = nullptr;
    decltype(&nft_ctx_output_get_flags) outputFlags = nullptr;
    decltype(&nft_ctx_output_set_flags) setOutputFlags = nullptr;
    decltype(&nft_run_cmd_from_buffer) runCommand = nullptr;
    decltype(&nft_ctx_get_output_buffer) outputBuffer = nullptr;
    decltype(&nft_ctx_get_error_buffer) errorBuffer = nullptr;

    static const Nftables* load() {
        static const std::unique_ptr<Nftables> loaded = [] {
            // Lazy binding, as when it was linked: only the functions used get resolved.
            void* library = ::dlopen("libnftables.so.1", RTLD_LAZY | RTLD_LOCAL);
            if (!library) return std::unique_ptr<Nftables>();
            auto nft = std::make_unique<Nftables>();
            bool complete = true;
            auto bind = [&](auto& function, const char* name) {
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
                complete = complete && function;
            };
            bind(nft->contextNew, "nft_ctx_new");
            bind(nft->contextFree, "nft_ctx_free");
            bind(nft->bufferOutput, "nft_ctx_buffer_output");
            bind(nft->bufferError, "nft_ctx_buffer_error");
            bind(nft->outputFlags, "nft_ctx_output_get_flags");
            bind(nft->setOutputFlags, "nft_ctx_output_set_flags");
            bind(nft->runCommand, "nft_run_cmd_from_buffer");
            bind(nft->outputBuffer, "nft_ctx_get_output_buffer");
            bind(nft->errorBuffer, "nft_ctx_get_error_buffer");
            return complete ? std::move(nft) : std::unique_ptr<Nftables>();
        }();
        return loaded.get();
    }
};

}  // namespace

Pfctl::Nft nftLibrary() {
    // One context serves every command of this run (a load and its verification, a listing and
    // its delete): a context costs more than the command it carries.
    using Context = std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)>;
    auto shared = std::make_shared<Context>(nullptr, nullptr);
    return [shared](const std::vector<std::string>& arguments,
                    const std::string& input) -> foundation::Expected<foundation::ProcessResult> {
        const Nftables* nft = Nftables::load();
        if (!nft) return std::unexpected(foundation::Error("pfctl", 1, "libnftables: not loadable"));
        auto& context = *shared;
        if (!context) {
            Context made(nft->contextNew(NFT_CTX_DEFAULT), nft->contextFree);
            if (!made || nft->bufferOutput(made.get()) != 0 || nft->bufferError(made.get()) != 0)
                return std::unexpected(foundation::Error("pfctl", 1, "libnftables: no context"));
            context = std::move(made);
        }
        auto words = arguments;
        const auto flags = nft->outputFlags(context.get()) & ~NFT_CTX_OUTPUT_JSON;
        const bool json = !words.empty() && words.front() == "-j";
        if (json) words.erase(words.begin());
        nft->setOutputFlags(context.get(), json ? flags | NFT_CTX_OUTPUT_JSON : flags);
        // "-f -" reads the rule text as nft would from its standard input; any
        // other argument list is one command of fixed words from Pfctl itself.
        std::string command;
        if (words == std::vector<std::string>{"-f", "-"}) {
            command = input;
        } else {
            for (const auto& word : words) command += (command.empty() ? "" : " ") + word;
        }
        foundation::ProcessResult result;
        result.status = nft->runCommand(context.get(), command.c_str()) == 0 ? 0 : 1;
        // Reading a buffer empties it for the next command.
        if (const char* out = nft->outputBuffer(context.get())) result.standardOutput = out;
        if (const char* err = nft->errorBuffer(context.get())) result.standardError = err;
        return result;
    };
}

}  // namespace pf
