// The peer side of the ray-cast benchmarks: every ray cast once at an Embree scene, nearest hit only.
#pragma once

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <vector>

namespace velmora::bench {

// Embree's scene of an indexed triangle mesh (its triangles are two-sided), built on one thread. Points are
// anything with X, Y and Z floats.
struct EmbreeScene {
    RTCDevice device = rtcNewDevice("threads=1");
    RTCScene scene = rtcNewScene(device);
    template <class TPoint>
    EmbreeScene(const std::vector<TPoint> &points, const std::vector<uint32_t> &indices) {
        RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto *v = static_cast<float *>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                               3 * sizeof(float), points.size()));
        for (size_t i = 0; i < points.size(); ++i) {
            v[3 * i] = points[i].X;
            v[3 * i + 1] = points[i].Y;
            v[3 * i + 2] = points[i].Z;
        }
        auto *idx = static_cast<unsigned *>(rtcSetNewGeometryBuffer(
            geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), indices.size() / 3));
        std::copy(indices.begin(), indices.end(), idx);
        rtcCommitGeometry(geom);
        rtcAttachGeometry(scene, geom);
        rtcReleaseGeometry(geom);
        rtcCommitScene(scene);
    }
    EmbreeScene(const EmbreeScene &) = delete;
    EmbreeScene &operator=(const EmbreeScene &) = delete;
    ~EmbreeScene() {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
};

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
