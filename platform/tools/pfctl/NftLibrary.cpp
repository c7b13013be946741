#include "pfctl/NftLibrary.h"

#include <nftables/libnftables.h>

#include <memory>

namespace pf {

Pfctl::Nft nftLibrary() {
    return [](const std::vector<std::string>& arguments,
              const std::string& input) -> foundation::Expected<foundation::ProcessResult> {
        std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> context(nft_ctx_new(NFT_CTX_DEFAULT), nft_ctx_free);
        if (!context || nft_ctx_buffer_output(context.get()) != 0 || nft_ctx_buffer_error(context.get()) != 0)
            return std::unexpected(foundation::Error("pfctl", 1, "libnftables: no context"));
        auto words = arguments;
        if (!words.empty() && words.front() == "-j") {
            nft_ctx_output_set_flags(context.get(), nft_ctx_output_get_flags(context.get()) | NFT_CTX_OUTPUT_JSON);
            words.erase(words.begin());
        }
        // "-f -" reads the rule text as nft would from its standard input; any
        // other argument list is one command of fixed words from Pfctl itself.
        std::string command;
        if (words == std::vector<std::string>{"-f", "-"}) {
            command = input;
        } else {
            for (const auto& word : words) command += (command.empty() ? "" : " ") + word;
        }
        foundation::ProcessResult result;
        result.status = nft_run_cmd_from_buffer(context.get(), command.c_str()) == 0 ? 0 : 1;
        if (const char* out = nft_ctx_get_output_buffer(context.get())) result.standardOutput = out;
        if (const char* err = nft_ctx_get_error_buffer(context.get())) result.standardError = err;
        return result;
    };
}

}  // namespace pf
