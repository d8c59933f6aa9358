#pragma once

namespace kelix_test {

// Holds one reference to a counted object for the length of a scope.
template <typename Object>
struct Held {
    explicit Held(Object* made) : object(made) {
        if (object != nullptr) object->AddRef();
    }
    ~Held() {
        if (object != nullptr) object->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Object* operator->() const { return object; }
    Object* get() const { return object; }
    Object* object;
};

}  // namespace kelix_test
