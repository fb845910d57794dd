// The page's files: the folder Talvemo in the user's documents folder, filled from the packaged zip
// on the first start and replaced by signed packages downloaded through the bridge. One upgrade
// runs at a time; a second waits for the first.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quentava {

class HtmlManager {
  public:
    // The process's manager, made on first use (the first upgrade).
    static HtmlManager& Shared();
    // The page's folder and its entry, known without making the manager.
    static std::filesystem::path PageFolder(const std::filesystem::path& base);
    static std::filesystem::path IndexIn(const std::filesystem::path& folder);
    static std::filesystem::path DefaultBase();

    explicit HtmlManager(std::filesystem::path base);

    const std::filesystem::path& base_path() const { return base_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path index_path() const { return IndexIn(folder_); }
    // The package's file next to the folder while it is unpacked.
    std::filesystem::path package_path() const;

    // Downloads `url` and `url` + ".sig", checks the signature against `public_key`, and unpacks
    // the package into the folder. `done` runs on the main queue with the folder or an error text.
    using Completion = std::function<void(std::optional<std::filesystem::path>, std::string)>;
    void Upgrade(const std::string& url, const std::string& public_key, Completion done);

    // The same steps on the calling thread, for a package already fetched. Returns the error text,
    // empty on success.
    std::string Install(const std::filesystem::path& downloaded,
                        const std::filesystem::path& signature, const std::string& public_key);

  private:
    std::filesystem::path base_;
    std::filesystem::path folder_;
};

}  // namespace quentava
