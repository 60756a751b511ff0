// One owner with 2,000, 4,000 and 8,000 components, and one scroll box with as many controls placed by
// hand (owned by the box, as a chart's nodes are): filling it, freeing every component from the first
// (the order that shifts a plain list most), freeing every other one and then the rest from the last, and
// the same for the box, whose scroll ranges follow each change. Each of these is linear in the number of
// components: the printed ratio to half the size stays near 2.
#include "../support/BenchSupport.h"
#include "platform/fmx/core/Component.h"
#include "platform/fmx/ui/ScrollBox.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace fmx;
// CPU seconds of this thread: on a loaded machine wall time moves with the neighbours' work.
double Now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Since(double start) {
    return Now() - start;
}

// A component that keeps a reference to its owner's first component, as real components keep references
// to siblings: it asks to be told when that one goes.
class TWatcher : public TComponent {
public:
    explicit TWatcher(TComponent *owner) : TComponent(owner) {}
    TComponent *Ref = nullptr;

protected:
    void Notification(TComponent *component, TOperation operation) override {
        TComponent::Notification(component, operation);
        if (operation == opRemove && component == Ref)
            Ref = nullptr;
    }
};

std::vector<TWatcher *> Fill(TComponent &owner, int count) {
    std::vector<TWatcher *> all;
    all.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        all.push_back(new TWatcher(&owner));
        if (i > 0) {
            all.back()->Ref = all.front();
            all.front()->FreeNotification(all.back());
        }
    }
    return all;
}

void OwnerFill(benchmark::State &state) {
    for (auto _ : state) {
        std::unique_ptr<TComponent, TComponentDeleter> owner(new TComponent(nullptr));
        const double start = Now();
        Fill(*owner, static_cast<int>(state.range(0)));
        state.SetIterationTime(Since(start));
    }
}

void OwnerFreeFromFirst(benchmark::State &state) {
    for (auto _ : state) {
        std::unique_ptr<TComponent, TComponentDeleter> owner(new TComponent(nullptr));
        const auto all = Fill(*owner, static_cast<int>(state.range(0)));
        const double start = Now();
        for (TWatcher *c : all)
            c->Free();
        state.SetIterationTime(Since(start));
    }
}

// Every other component, then the rest from the end by position, as a chart's Clear walks its box.
void OwnerFreeEveryOtherThenByPosition(benchmark::State &state) {
    for (auto _ : state) {
        std::unique_ptr<TComponent, TComponentDeleter> owner(new TComponent(nullptr));
        const auto all = Fill(*owner, static_cast<int>(state.range(0)));
        const double start = Now();
        for (size_t i = 1; i < all.size(); i += 2)
            all[i]->Free();
        for (int i = owner->ComponentCount(); i-- > 0;)
            owner->Components(i)->Free();
        state.SetIterationTime(Since(start));
    }
}

void BoxFill(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<TScrollBox, TComponentDeleter> box(new TScrollBox(nullptr));
        box->SetSize(400, 300);
        const double start = Now();
        for (int i = 0; i < count; ++i) {
            auto *c = new TControl(box.get());
            box->AddObject(c);
            c->SetBounds(static_cast<float>((i % 40) * 50), static_cast<float>((i / 40) * 30), 40, 20);
        }
        state.SetIterationTime(Since(start));
    }
}

void BoxFreeFromLast(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<TScrollBox, TComponentDeleter> box(new TScrollBox(nullptr));
        box->SetSize(400, 300);
        std::vector<TControl *> all;
        for (int i = 0; i < count; ++i) {
            all.push_back(new TControl(box.get()));
            box->AddObject(all.back());
            all.back()->SetBounds(static_cast<float>((i % 40) * 50), static_cast<float>((i / 40) * 30), 40, 20);
        }
        const double start = Now();
        box->BeginUpdate();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            (*it)->Free();
        box->EndUpdate();
        state.SetIterationTime(Since(start));
    }
}

// Each size repeated: the printed times are the medians of the repetitions.
#define SIZES Arg(2000)->Arg(4000)->Arg(8000)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(OwnerFill)->SIZES;
BENCHMARK(OwnerFreeFromFirst)->SIZES;
BENCHMARK(OwnerFreeEveryOtherThenByPosition)->SIZES;
BENCHMARK(BoxFill)->SIZES;
BENCHMARK(BoxFreeFromLast)->SIZES;

} // namespace

int main(int argc, char **argv) {
    velmora::bench::Initialize(&argc, argv);
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nCPU time against the same work at half the size, medians of the repetitions (linear: ratio "
                "near 2):\n");
    for (const char *name :
         {"OwnerFill", "OwnerFreeFromFirst", "OwnerFreeEveryOtherThenByPosition", "BoxFill", "BoxFreeFromLast"}) {
        double previous = 0;
        for (const char *size : {"2000", "4000", "8000"}) {
            const double time = reporter.Find(std::string(name) + "/" + size + "/");
            if (time <= 0)
                break;
            if (previous > 0)
                std::printf("  %-34s %5s: %10.3f ms  ratio %5.2f\n", name, size, time, time / previous);
            else
                std::printf("  %-34s %5s: %10.3f ms\n", name, size, time);
            previous = time;
        }
    }
    return 0;
}
