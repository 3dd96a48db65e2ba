#include "PluginMain.hpp"

#include "clsInput.hpp"
#include "clsOutput.hpp"
#include "modGlobal.hpp"

namespace cellaby {

namespace {
// The reader, then the writer, one row each; both keep the application object.
constexpr ombrisk::FormatRow kFormats[] = {
    ombrisk::ParserRow<clsInput>("clsInput"),
    ombrisk::ExporterRow<clsOutput>("clsOutput"),
};
}  // namespace

std::span<const ombrisk::FormatRow> Formats() { return kFormats; }

void PluginMain::Initialize(const std::shared_ptr<ombrisk::MainObject>& oMainObject) {
    mainObject_ = oMainObject;
    ombrisk::RegisterFormats(modGlobal::Required(mainObject_), kFormats, mainObject_);
}

}  // namespace cellaby
