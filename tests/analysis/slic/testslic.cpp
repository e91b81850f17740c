// Exports the names of the superpixel library's entry points; their bodies
// are never run.
extern "C" {
__attribute__((visibility("default"))) void* NewSLIC() { return nullptr; }
__attribute__((visibility("default"))) void DeleteSLICHandle(void*) {}
__attribute__((visibility("default"))) void DoSuperpixelSegmentation_ForGivenStepSize() {}
__attribute__((visibility("default"))) void DoSuperpixelSegmentation_ForGivenK() {}
}
