# Writes model_python.json from model.json: /usr/bin/python3 make_model_python.py model.json model_python.json
import json, sys
# Read with duplicate names kept (lists of pairs), write indented with ASCII escapes.
doc = json.loads(open(sys.argv[1], encoding='utf-8').read(), object_pairs_hook=lambda pairs: ('obj', pairs))
def dump(v, level):
    pad = '  ' * (level + 1)
    if isinstance(v, tuple):
        if not v[1]:
            return '{}'
        return '{\n' + ',\n'.join(pad + json.dumps(k) + ': ' + dump(x, level + 1) for k, x in v[1]) + '\n' + '  ' * level + '}'
    if isinstance(v, list):
        if not v:
            return '[]'
        return '[\n' + ',\n'.join(pad + dump(x, level + 1) for x in v) + '\n' + '  ' * level + ']'
    return json.dumps(v, ensure_ascii=True)
open(sys.argv[2], 'w', encoding='ascii', newline='\r\n').write(dump(doc, 0) + '\n')
