/*
 * Grows and prunes the hook table. Adding a task finds the vector for a method name and signature,
 * or creates it, and appends; pruning filters the vectors in place and leaves the map's entries
 * alone, so a later registration of the same method reuses its vector.
 */
#include "shared/AnnotationInstrumentation.h"

#include "shared/AnnotationMethod.h"
#include "shared/HashMap.h"
#include "shared/StringCopy.h"

AnnotationInstrumentation::MethodMap* AnnotationInstrumentation::annotationMethodMap =
    new AnnotationInstrumentation::MethodMap(11, 0.75f);

void AnnotationInstrumentation::addAnnotationMethod(const char* className, const char* methodName,
                                                    const char* signature, int id, int flags,
                                                    int type) {
  // This key owns copies and has no destructor, hence the explicit free() below; the key stored in
  // the map is a second, separate copy that must stay alive.
  AnnotationMethod lookup(methodName, signature);
  std::vector<AnnotationTask>* tasks = annotationMethodMap->get(&lookup);
  if (tasks == nullptr) {
    tasks = new std::vector<AnnotationTask>();
    annotationMethodMap->put(new AnnotationMethod(methodName, signature), tasks);
  }
  lookup.free();
  char* slashed = className != nullptr && className[0] != '\0' ? copyReplacing(className, '.', '/')
                                                               : nullptr;
  tasks->push_back({id, flags, slashed, type});
}

void AnnotationInstrumentation::removeTriggerAndExceptionalMethods() {
  HMIterator<AnnotationMethod, std::vector<AnnotationTask>>* iterator =
      annotationMethodMap->getHMIterator();
  while (iterator->hasNext()) {
    std::vector<AnnotationTask>* tasks = iterator->next();
    if (tasks == nullptr) continue;
    // Tasks are copied with their className pointer, so ownership moves to the kept copy and only
    // dropped tasks may delete the string.
    std::vector<AnnotationTask> kept;
    for (AnnotationTask& task : *tasks) {
      if (task.id == INVOCATION_METHOD_ID || task.id == EXCEPTIONAL_METHOD_ID) {
        delete[] task.className;
      } else {
        kept.push_back(task);
      }
    }
    tasks->swap(kept);
  }
  delete iterator;
}
