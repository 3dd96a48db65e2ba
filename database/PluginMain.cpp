#include "PluginMain.hpp"

#include "clsInput.hpp"
#include "clsOutput.hpp"
#include "modGlobal.hpp"

namespace cellaby {

void PluginMain::Initialize(const std::shared_ptr<ombrisk::MainObject>& oMainObject) {
    mainObject_ = oMainObject;
    auto input = std::make_shared<clsInput>();
    input->SetMainObject(mainObject_);
    auto output = std::make_shared<clsOutput>();
    output->SetMainObject(mainObject_);
    modGlobal::Required(mainObject_).Parsers().Add(input, input->ParserName());
    modGlobal::Required(mainObject_).ExportModules().Add(output, output->ExportName());
}

}  // namespace cellaby
