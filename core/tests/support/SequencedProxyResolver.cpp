#include "core/tests/support/SequencedProxyResolver.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

namespace zztest {

namespace {

struct SequencedResolverInstance {
  GObject parent;
  // Set once before the resolver is shared, read-only after.
  std::vector<std::string>* answers;
  gint lookups;
};

GObjectClass* gSequencedResolverParent = nullptr;

void SequencedResolverFinalize(GObject* object) {
  delete reinterpret_cast<SequencedResolverInstance*>(object)->answers;
  gSequencedResolverParent->finalize(object);
}

void SequencedResolverClassInit(gpointer klass, gpointer) {
  gSequencedResolverParent = static_cast<GObjectClass*>(g_type_class_peek_parent(klass));
  static_cast<GObjectClass*>(klass)->finalize = SequencedResolverFinalize;
}

gchar** SequencedResolverLookup(GProxyResolver* resolver, const gchar*, GCancellable*, GError**) {
  auto* self = reinterpret_cast<SequencedResolverInstance*>(resolver);
  const size_t n = static_cast<size_t>(g_atomic_int_add(&self->lookups, 1));
  const std::vector<std::string>& answers = *self->answers;
  gchar** out = g_new0(gchar*, 2);
  out[0] = g_strdup(answers[std::min(n, answers.size() - 1)].c_str());
  return out;
}

void SequencedResolverLookupAsync(GProxyResolver* resolver, const gchar* uri,
                                  GCancellable* cancellable, GAsyncReadyCallback callback,
                                  gpointer data) {
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  g_task_return_pointer(task, SequencedResolverLookup(resolver, uri, cancellable, nullptr),
                        [](gpointer answers) { g_strfreev(static_cast<gchar**>(answers)); });
  g_object_unref(task);
}

gchar** SequencedResolverLookupFinish(GProxyResolver*, GAsyncResult* result, GError** error) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

void SequencedResolverInterfaceInit(gpointer iface, gpointer) {
  auto* resolver = static_cast<GProxyResolverInterface*>(iface);
  resolver->lookup = SequencedResolverLookup;
  resolver->lookup_async = SequencedResolverLookupAsync;
  resolver->lookup_finish = SequencedResolverLookupFinish;
}

GType SequencedResolverType() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    const GType registered = g_type_register_static_simple(
        G_TYPE_OBJECT, "ZzSequencedProxyResolver", sizeof(GObjectClass),
        SequencedResolverClassInit, sizeof(SequencedResolverInstance), nullptr,
        static_cast<GTypeFlags>(0));
    const GInterfaceInfo resolverInfo = {SequencedResolverInterfaceInit, nullptr, nullptr};
    g_type_add_interface_static(registered, G_TYPE_PROXY_RESOLVER, &resolverInfo);
    g_once_init_leave(&type, registered);
  }
  return static_cast<GType>(type);
}

}  // namespace

SequencedProxyResolver::SequencedProxyResolver(std::vector<std::string> answers) {
  if (answers.empty()) answers.push_back("direct://");
  GObject* object = static_cast<GObject*>(g_object_new(SequencedResolverType(), nullptr));
  reinterpret_cast<SequencedResolverInstance*>(object)->answers =
      new std::vector<std::string>(std::move(answers));
  resolver_ = reinterpret_cast<GProxyResolver*>(object);
  zzplatform::SystemProxy::SetDesktopResolverForTesting(resolver_);
}

SequencedProxyResolver::~SequencedProxyResolver() {
  zzplatform::SystemProxy::SetDesktopResolverForTesting(nullptr);
  g_object_unref(resolver_);
}

int SequencedProxyResolver::lookups() const {
  return g_atomic_int_get(&reinterpret_cast<SequencedResolverInstance*>(resolver_)->lookups);
}

}  // namespace zztest
