"""Writes a release answer shaped like the vendor's: an array of releases with
many keys of every JSON type besides the six the lookup reads."""
import json, random, sys

def release(rng, i):
    feature = rng.choice([25, 24, 23, 21, 17, 11, 8])
    update = rng.randrange(0, 20)
    build = rng.randrange(1, 40)
    version = f"{feature}.0.{update}+{build}"
    name = f"bellsoft-jre{version}-linux-amd64-full.tar.gz"
    return {
        "bitness": 64,
        "latestLTS": rng.random() < 0.1,
        "updateVersion": update,
        "downloadUrl": f"https://download.bell-sw.com/java/{version}/{name}",
        "latestInFeatureVersion": i == 0,
        "LTS": feature in (25, 21, 17, 11, 8),
        "bundleType": "jre-full",
        "featureVersion": feature,
        "packageType": "tar.gz",
        "FX": True,
        "GA": True,
        "architecture": "x86",
        "latest": i == 0,
        "extension": "tar.gz",
        "buildVersion": build,
        "size": rng.randrange(50_000_000, 150_000_000),
        "installationType": "archive",
        "version": version,
        "os": "linux",
        "interimVersion": 0,
        "sha1": "%040x" % rng.getrandbits(160),
        "filename": name,
        "patchVersion": 0,
        "releaseNotesUrl": None if rng.random() < 0.5 else f"https://bell-sw.com/pages/liberica-release-notes-{version}/",
        "rating": round(rng.uniform(-1, 1), 6),
        "checksum": {"sha256": "%064x" % rng.getrandbits(256), "algorithm": "SHA-256"},
        "components": [
            {"version": version, "component": "liberica", "fullVersion": f"{version}-b{build}"},
            {"version": "25.0.1", "component": "javafx", "fullVersion": "25.0.1+7", "extra": [1, 2.5e3, None, False]},
        ],
        "tags": ["jre", "full", "linux", "x86_64"],
        "cves": [f"CVE-2025-{rng.randrange(10000, 99999)}" for _ in range(rng.randrange(0, 8))],
    }

count = int(sys.argv[1])
rng = random.Random(20250925)
json.dump([release(rng, i) for i in range(count)], sys.stdout, indent=2)
sys.stdout.write("\n")
