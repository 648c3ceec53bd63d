/*
 * Wraps one pthread with a chosen stack size. Start stores the body in the object and hands the
 * object itself to the thread's entry function, which calls that body. The object must therefore
 * stay in place until Join.
 */
#include "tools/relay/WorkerThread.h"

#include <utility>

WorkerThread::~WorkerThread() {
    Join();
}

bool WorkerThread::Start(std::function<void()> body, std::size_t stackSize) {
    if (started_) {
        return false;
    }
    body_ = std::move(body);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    const bool sized = pthread_attr_setstacksize(&attributes, stackSize) == 0;
    started_ = sized && pthread_create(&thread_, &attributes, &WorkerThread::Run, this) == 0;
    pthread_attr_destroy(&attributes);
    return started_;
}

void WorkerThread::Join() {
    if (started_) {
        pthread_join(thread_, nullptr);
        started_ = false;
    }
}

void* WorkerThread::Run(void* self) {
    static_cast<WorkerThread*>(self)->body_();
    return nullptr;
}
