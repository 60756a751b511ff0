// The peer side of the ray-cast benchmarks: every ray cast once at an Embree scene, nearest hit only.
#pragma once

#include <embree3/rtcore.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace velmora::bench {

// Rays are anything with a Start and a Dir of three floats; returns how many hit.
template <class TRay> size_t CastEmbreeRays(RTCScene scene, const std::vector<TRay> &rays) {
    size_t hits = 0;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (const TRay &ray : rays) {
        RTCRayHit rh{};
        rh.ray.org_x = ray.Start.X, rh.ray.org_y = ray.Start.Y, rh.ray.org_z = ray.Start.Z;
        rh.ray.dir_x = ray.Dir.X, rh.ray.dir_y = ray.Dir.Y, rh.ray.dir_z = ray.Dir.Z;
        rh.ray.tnear = 0.0f;
        rh.ray.tfar = INFINITY;
        rh.ray.mask = 0xFFFFFFFFu;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rh);
        hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
    return hits;
}

} // namespace velmora::bench
