-- 子目录中的 Lua 文件成为 模块:工具/格式
local p = {}

function p.level(n)
    return string.format('%d 级', tonumber(n) or 0)
end

return p
