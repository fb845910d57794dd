// What the page remembers between runs, in the application's settings store. The cookie is never
// kept: it is a credential.
'use strict';

const Settings = (() => {
  const table = 'callPage';

  function load(keys) {
    const values = Bridge.result('sys_db_read', {tname: table, keys}, []);
    const found = {};
    keys.forEach((key, i) => {
      if (Array.isArray(values) && values[i] !== null && values[i] !== undefined) found[key] = values[i];
    });
    return found;
  }

  function save(values) {
    Bridge.call('sys_db_write', {tname: table, data: values});
  }

  return {load, save};
})();
