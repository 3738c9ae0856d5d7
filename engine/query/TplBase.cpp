/*
 * Keeps the objects of a run in a table under 1-based ids; a removed object leaves its slot empty
 * and new ones are appended, so ids are not reused.
 */
#include "engine/query/TplBase.h"

namespace tdb {

TTplContext::~TTplContext() = default;

std::unique_ptr<TTplContext> TTplContext::CreateCopy(const TTplContext& Source) {
  auto copy = std::make_unique<TTplContext>(Source.FLibrary, Source.FAccessors);
  copy->FActiveObject = Source.FActiveObject;
  return copy;
}

int16_t TTplContext::AddObject(std::unique_ptr<TTplObject> TplObject) {
  FObjects.push_back(std::move(TplObject));
  return static_cast<int16_t>(FObjects.size());
}

TTplObject* TTplContext::GetObject(int32_t ObjectId) const {
  if (ObjectId < 1 || ObjectId > ObjectCount()) return nullptr;
  return FObjects[ObjectId - 1].get();
}

bool TTplContext::RemoveObject(int32_t ObjectId) {
  if (ObjectId < 1 || ObjectId > ObjectCount() || !FObjects[ObjectId - 1]) return false;
  // The active object is only borrowed from the table and would dangle once reset frees it.
  if (FActiveObject == FObjects[ObjectId - 1].get()) FActiveObject = nullptr;
  FObjects[ObjectId - 1].reset();
  return true;
}

}  // namespace tdb
