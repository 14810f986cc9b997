"""Checks that a Kubernetes Job manifest is valid YAML naming what an Indexed Job needs, and that
each pod passes its index as the shard of a split into as many shards as the Job has completions.

    /usr/bin/python3 tests/readme/check_indexed_job.py examples/audit/indexed-job.yaml
"""
import sys

import yaml


def main(path):
    with open(path, encoding="utf-8") as f:
        docs = list(yaml.safe_load_all(f))
    problems = []
    if len(docs) != 1 or not isinstance(docs[0], dict):
        print(f"{path}: not one YAML mapping")
        return 1
    job = docs[0]
    if job.get("apiVersion") != "batch/v1" or job.get("kind") != "Job":
        problems.append("not a batch/v1 Job")
    spec = job.get("spec") or {}
    if spec.get("completionMode") != "Indexed":
        problems.append("completionMode is not Indexed")
    completions = spec.get("completions")
    if not isinstance(completions, int) or completions < 1:
        problems.append("completions is not a positive integer")
    parallelism = spec.get("parallelism")
    if not isinstance(parallelism, int) or parallelism < 1:
        problems.append("parallelism is not a positive integer")
    pod = (spec.get("template") or {}).get("spec") or {}
    if pod.get("restartPolicy") not in ("Never", "OnFailure"):
        problems.append("restartPolicy must be Never or OnFailure")
    containers = pod.get("containers") or []
    if len(containers) != 1:
        problems.append("not one container")
    else:
        line = " ".join(containers[0].get("command", []) + containers[0].get("args", []))
        shard = f'--shard "${{JOB_COMPLETION_INDEX}}/{completions}"'
        if "veskaudit audit" not in line or shard not in line:
            problems.append(f"the container does not run veskaudit audit with {shard}")
        if '--state "/state/shard-${JOB_COMPLETION_INDEX}"' not in line:
            problems.append("each shard does not keep a state folder of its own")
    for p in problems:
        print(f"{path}: {p}")
    if not problems:
        print(f"{path}: an Indexed Job of {completions} shards, {parallelism} at a time")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
