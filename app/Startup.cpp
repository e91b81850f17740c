#include "app/Startup.h"

#include "app/Barcode.h"
#include "app/HelpWindow.h"
#include "app/ManualServer.h"
#include "app/Protocol.h"
#include "app/QtUiDelegate.h"
#include "analysis/IC50Options.h"
#include "analysis/LibSLIC.h"
#include "analysis/NNModels.h"
#include "analysis/Registration.h"
#include "database/MysqlCustom.h"
#include "numerics/BlasCore.h"
#include "numerics/LibCBLAS.h"
#include "platedata/FeatureBase.h"
#include "platedata/MysqlSabrevo.h"
#include "runtime/DefaultIniFile.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Executioner.h"
#include "runtime/Settings.h"
#include "runtime/Syslogger.h"
#include "runtime/UMultiThread.h"
#include "runtime/Utils.h"
#include "runtime/VelmoraMessaging.h"

#include <cstdio>
#include <exception>

namespace {

struct TModuleStep {
    const char* Name;
    void (*Initialize)();
    void (*Finalize)();
};

// The one list of start-up work. Finalisation runs it backwards.
const TModuleStep kSteps[] = {
    {"Barcode", InitializeBarcode, FinalizeBarcode},
    {"DefaultIniFile", [] { InitializeDefaultIniFile(); }, FinalizeDefaultIniFile},
    {"Syslogger", InitializeSyslogger, FinalizeSyslogger},
    {"ErrorMessages", InitializeErrorMessages, FinalizeErrorMessages},
    // The progress window and questions of storage and the registry.
    {"UiDelegate", InitializeQtUiDelegate, FinalizeQtUiDelegate},
    {"VelmoraMessaging", InitializeVelmoraMessaging, FinalizeVelmoraMessaging},
    // The worker pool, then the executor whose Abort stops it.
    {"UMultiThread", InitializeUMultiThread, FinalizeUMultiThread},
    {"Executioner", [] { InitializeExecutioner(ProgramExecutorUi()); }, FinalizeExecutioner},
    {"Utils", InitializeUtils, [] {}},
    {"LibCBLAS", InitializeLibCBLAS, FinalizeLibCBLAS},
    {"BlasCore", InitializeBlasCore, FinalizeBlasCore},
    {"Settings", InitializeSettings, FinalizeSettings},
    // Writes its section of the settings file at exit.
    {"IC50Options", [] {}, FinalizeIC50Options},
    {"MysqlCustom", [] { InitializeMysqlCustom(ProgramUi()); }, FinalizeMysqlCustom},
    {"FeatureRegistries", InitializeFeatureRegistries, FinalizeFeatureRegistries},
    // The model catalogue, which the deep-model extractor offers.
    {"NNModels", InitializeNNModels, FinalizeNNModels},
    // The built-in filters and extractors into the registries.
    {"Extractors", InitializeExtractors, FinalizeExtractors},
    // The superpixel library, when present.
    {"LibSLIC", InitializeLibSLIC, FinalizeLibSLIC},
    // Scans wait while the storage connection is busy.
    {"Storage",
     [] {
         InitializeStorage(ProgramUi());
         if (Barcode)
             Barcode->WaitFor(Storage.get());
     },
     [] {
         if (Barcode)
             Barcode->WaitFor(nullptr);
         FinalizeStorage();
     }},
    // Made on first use; only its finalisation belongs here.
    {"ManualServer", [] {}, FinalizeManualServer},
    {"HelpWindow", InitializeHelpWindow, FinalizeHelpWindow},
};

int started = 0;

} // namespace

QStringList ModuleOrder()
{
    QStringList names;
    for (const TModuleStep& s : kSteps)
        names.append(QString::fromLatin1(s.Name));
    return names;
}

bool InitializeModules()
{
    for (const TModuleStep& s : kSteps) {
        try {
            s.Initialize();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Start-up of %s failed: %s\n", s.Name, e.what());
            FinalizeModules();
            return false;
        }
        ++started;
    }
    return true;
}

void FinalizeModules()
{
    while (started > 0) {
        --started;
        try {
            kSteps[started].Finalize();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Shut-down of %s failed: %s\n", kSteps[started].Name, e.what());
        }
    }
}

void CreateWindows() { Protocol = std::make_unique<TProtocol>(*Storage); }

void DestroyWindows() { Protocol.reset(); }
