#version 430

struct Light{
  int _LightType;
  vec4 _Position;
  vec4 _Direction;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  float _SpotCutOff;
  float _SpotCosCutoff;
  float _SpotExponent;
  float _ConstantAttenuation;
  float _LinearAttenuation;
  float _QuadraticAttenuation;
};

struct Texture{
  vec4 _Feature;
  vec2 _Tiling;
};

struct Material{
  vec4 _Emissive;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  vec4 _Clipping;
  vec4 _Displacement;
  vec4 _Features;
  float _Shininess;
  int _Textures;
  int _PoolTexturesOffset;
  int _PoolTextures;
  Texture _Texture[16];
};

struct PassData{
  mat4 _ShadowMapMatrix[8];
  mat4 _ReflectTextureMatrix;
  mat4 _RefractTextureMatrix;
  float _ReflectionPower;
  float _RefractionPower;
  float _TranslucentDistance;
};

struct TLocals{
  vec3 Normal;
  vec3 FragViewDir;
  vec4 BaseColor;
  float Alpha;
  vec2 BumpSum;
};

layout (binding=0, std140) uniform ShaderData{
  mat4 _ModelMatrix;
  mat4 _ModelViewProjectionMatrix;
  mat4 _ModelNormalMatrix;
  mat4 _ViewMatrix;
  mat4 _ProjectionMatrix;
  vec4 _TimeInfo;
  vec4 _EyePos;
  vec3 _ViewDir;
  int _ShadingModel;
  Material _Material[1];
  Light _Lights[8];
  int _LightsCount;
  int _Options;
  int _FogMode;
  float _FogDensity;
  float _FogStart;
  float _FogEnd;
  vec4 _FogColor;
  vec4 _FrustumMin;
  vec4 _FrustumMax;
  vec4 _SceneMin;
  vec4 _SceneMax;
  vec4 _BoundaryMin;
  vec4 _BoundaryMax;
  vec4 _ViewSize;
  vec4 _ClippingPlane;
  PassData _PassData[1];
};

struct TVaryingStruct{
  vec4 v_VertPos;
  vec3 v_TransfVertPos;
  vec4 v_WorldViewProjVertPos;
  vec2 v_TexCoord0;
  vec4 v_Color0;
  mat3 v_TBN;
  mat3 v_TBN_UT;
  float v_ClipDistance;
};
in TVaryingStruct vars;
#define GLI_FOG_ENABLED        1
#define GLI_FOG_MODE_LINEAR    2
#define GLI_FOG_MODE_EXP       4
#define GLI_FOG_MODE_EXP2      8
float computeFog(vec3 p_VertPos, vec3 p_EyePos){
  if((_FogMode & GLI_FOG_ENABLED) == 0){
    return 1.0;
  }
  float l_Dist = distance(p_VertPos, p_EyePos);
  float l_Fog;
  if((_FogMode & GLI_FOG_MODE_LINEAR) != 0){
    l_Fog = (_FogEnd - l_Dist) / (_FogEnd - _FogStart);
  }
  else if((_FogMode & GLI_FOG_MODE_EXP) != 0){
    l_Fog = exp(-l_Dist * _FogDensity);
  }
  else{
    l_Fog = exp(-(l_Dist * _FogDensity) * (l_Dist * _FogDensity));
  }
  return clamp(l_Fog, 0.0, 1.0);
}

void SurfaceShader(inout TLocals DATA){

}
layout (location = 0) out vec4 o_Albedo;

layout (location = 1) out float o_Alpha;

layout (location = 2) out vec4 o_Position;

layout (location = 3) out vec3 o_Normals;

void main(){
  TLocals LOCALS;
  const int c_ClipPlaneFlag = 0x01;
  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){ discard; }
  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);
  LOCALS.Alpha = 1.0;
  LOCALS.BumpSum = vec2(1.00, 1.00);
  LOCALS.FragViewDir = normalize(_EyePos.xyz - vars.v_TransfVertPos.xyz);
  LOCALS.Normal = normalize(vars.v_TBN[0]);
  o_Albedo = _Material[0]._Diffuse;
  LOCALS.Alpha = o_Albedo.a * _Material[0]._Features.x;
  SurfaceShader(LOCALS);
  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(vars.v_TransfVertPos.xyz, _EyePos.xyz));
  const int c_IsTranslucent = 0x02;
  if((_Options & c_IsTranslucent) == c_IsTranslucent){
    if(LOCALS.Alpha >= 0.003){
      o_Position = vec4(vars.v_TransfVertPos.xyz, gl_FragCoord.z);
      o_Normals = LOCALS.Normal.xyz;
    }
    else{
      discard;
    }
  }
  if((_Options & c_IsTranslucent) == c_IsTranslucent){
    vec4 l_WBOITColor = o_Albedo;
    float l_FragVertDist = abs(vars.v_WorldViewProjVertPos.z / _EyePos.z);
    float l_FragDist = clamp(0.03 / (1e-5 + pow(l_FragVertDist, 4.0)), 1e-2, 3e3);
    float l_Weight = max(min(1.0, max(max(l_WBOITColor.r, l_WBOITColor.g), l_WBOITColor.b) * LOCALS.Alpha), LOCALS.Alpha) * l_FragDist;
    o_Albedo = vec4(l_WBOITColor.rgb * LOCALS.Alpha, LOCALS.Alpha) * l_Weight;
    o_Alpha = LOCALS.Alpha;
  }
  else{
    o_Position = vec4(vars.v_TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);
    o_Normals = LOCALS.Normal.xyz;
    o_Alpha = 1.0;
  }

}
